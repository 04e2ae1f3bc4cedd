#include "utils/export_writer.h"
