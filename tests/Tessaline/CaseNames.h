#pragma once
// Test names from the "name" field of a table's rows.

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace tessalinetest {

template <typename Row>
std::string caseName(const ::testing::TestParamInfo<Row>& info)
{
    std::string n = info.param.name;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return n;
}

} // namespace tessalinetest
