#include "verifier/dns_query.h"
