#include "verifier/smtp_client.h"
