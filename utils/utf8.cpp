#include "utils/utf8.h"
