#include "utils/email_loader.h"
