#include "utils/resource_path.h"
