#include "utils/email_extractor.h"
