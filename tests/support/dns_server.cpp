#include "support/dns_server.h"
