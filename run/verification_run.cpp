#include "run/verification_run.h"
