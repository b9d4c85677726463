// Tests to come.

#include <gtest/gtest.h>

#include "fixtures.h"
