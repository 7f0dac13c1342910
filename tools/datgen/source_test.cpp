#include "tools/datgen/source.h"
#include <gtest/gtest.h>
TEST(Placeholder, Builds) {}
