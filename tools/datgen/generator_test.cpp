#include "tools/datgen/generator.h"
#include <gtest/gtest.h>
