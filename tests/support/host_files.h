// Files of the host read and written whole, beside the layer under test: what a test puts on a
// drive before a run and finds there afterwards.
#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace support {

// The whole content of a host file; empty when it cannot be read.
std::string ReadHost(const std::filesystem::path& p);
// Writes the bytes as the whole file, its folders made as needed.
void WriteHost(const std::filesystem::path& p, const std::string& bytes);
// Every plain file below a folder, as paths relative to it with '/', sorted.
std::vector<std::string> ListHost(const std::filesystem::path& dir);
// Everything below a folder, by path relative to it: a file's content, "" for a folder (its path
// ending in '/'), "-> target" for a link, which is never followed. What lies under a first path
// component that `leaveOut` names is not read.
std::map<std::string, std::string> TreeOfHost(const std::filesystem::path& root,
                                              const std::function<bool(const std::string& first)>& leaveOut);

}  // namespace support
