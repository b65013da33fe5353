#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace zel::platform {

// File times in 100-ns units since 1601-01-01 UTC, the unit stored files use.
constexpr int64_t kUnixEpochInFileTime = 116444736000000000LL;

std::optional<int64_t> fileModificationTime(const std::string& path);
bool setFileModificationTime(const std::string& path, int64_t fileTime);

int64_t fileTimeFromUnixNs(int64_t ns);
int64_t unixNsFromFileTime(int64_t fileTime);

} // namespace zel::platform
