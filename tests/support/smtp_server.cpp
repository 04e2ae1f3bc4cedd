#include "support/smtp_server.h"
