/*
 * Checks how readRunConfigurationFrom reads the item count and font size from a stream, using a
 * table of file contents and the two values each should leave behind, plus one stream that failed
 * to open. The table shows the rules: whitespace-separated decimal integers are read, values
 * beyond 32 bits are clamped to INT32_MAX or INT32_MIN, reading stops at the first token that is
 * not a number, and a value not reached keeps what it held before.
 */
#include "app/run_configuration.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// One row of the table: a label printed on failure, the raw bytes of size.txt, and the two values
// expected when both outputs start at zero.
struct ConfigurationCase {
  const char* what;
  std::string content;
  int32_t itemCount;
  int32_t fontSize;
};

class RunConfigurationTable : public testing::TestWithParam<ConfigurationCase> {};

// Both outputs start at zero, so an expected 0 means either that zero was read or that reading
// stopped before that number.
TEST_P(RunConfigurationTable, ReadsBothNumbersOrStopsWhereTheFileGoesWrong) {
  const ConfigurationCase& c = GetParam();
  std::istringstream in(c.content);
  int32_t itemCount = 0;
  int32_t fontSize = 0;
  readRunConfigurationFrom(in, itemCount, fontSize);
  EXPECT_EQ(itemCount, c.itemCount) << c.what;
  EXPECT_EQ(fontSize, c.fontSize) << c.what;
}

// In the overflow rows the count is clamped and the size stays 0, so reading stops after an
// out-of-range number. "12-48" shows a sign can start the next number with no space before it.
INSTANTIATE_TEST_SUITE_P(
    SizeTxt, RunConfigurationTable,
    testing::Values(
        ConfigurationCase{"space separated", "3 48", 3, 48},
        ConfigurationCase{"two CR LF lines", "3\r\n48\r\n", 3, 48},
        ConfigurationCase{"tabs and blank lines", "\t\n 3 \t\n\n\v\f48", 3, 48},
        ConfigurationCase{"empty", "", 0, 0}, ConfigurationCase{"whitespace only", " \r\n\t", 0, 0},
        ConfigurationCase{"a letter first", "x 48", 0, 0},
        ConfigurationCase{"a lone sign", "- 48", 0, 0},
        ConfigurationCase{"a byte-order mark first",
                          "\xEF\xBB\xBF"
                          "3 48",
                          0, 0},
        ConfigurationCase{"count alone", "3", 3, 0},
        ConfigurationCase{"count and line break", "3\n", 3, 0},
        ConfigurationCase{"decimal point", "3.5 48", 3, 0},
        ConfigurationCase{"comma separated", "3,48", 3, 0},
        ConfigurationCase{"second number signed, no space", "12-48", 12, -48},
        ConfigurationCase{"explicit plus", "+3 -48", 3, -48},
        ConfigurationCase{"negative count", "-2 48", -2, 48},
        ConfigurationCase{"minus zero", "-0 7", 0, 7},
        ConfigurationCase{"leading zeros", "007 048", 7, 48},
        ConfigurationCase{"count above the 32-bit range", "2147483648 48", INT32_MAX, 0},
        ConfigurationCase{"count below the 32-bit range", "-2147483649 48", INT32_MIN, 0},
        ConfigurationCase{"twenty digits", "99999999999999999999 48", INT32_MAX, 0},
        ConfigurationCase{"size at the lower limit", "3 -2147483648", 3, INT32_MIN},
        ConfigurationCase{"size above the range", "3 2147483648", 3, INT32_MAX},
        ConfigurationCase{"second number unreadable", "3 abc", 3, 0},
        ConfigurationCase{"anything after both", "3 48 words 9", 3, 48},
        ConfigurationCase{"hexadecimal is not read", "0x10 48", 0, 0},
        ConfigurationCase{"digit grouping is not read", "1,000 48", 1, 0}));

// Starting from 7 and 48 rather than zero tells a skipped read apart from a read of zero, so a
// stream that failed to open must leave both values as they were.
TEST(RunConfiguration, AMissingFileLeavesBothValuesAlone) {
  std::ifstream missing("/nonexistent/size.txt");
  int32_t itemCount = 7;
  int32_t fontSize = 48;
  readRunConfigurationFrom(missing, itemCount, fontSize);
  EXPECT_EQ(itemCount, 7);
  EXPECT_EQ(fontSize, 48);
}

}  // namespace
