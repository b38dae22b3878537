// The writer of packages: only kivro-pack and the tests build packages; the setup reads them
// through installer/package_format.h.
#pragma once
#include <string>
#include <vector>

#include "installer/package_format.h"

// One file to pack: its target name (Windows-1252) and the host file that holds its content.
struct PackageInput {
  std::string name;
  std::string hostPath;
};

// Writes "k_ivroD.000" and "k_ivroD.dat" into the host folder outDir. Refuses (returns false with a
// message, writing nothing) more than 30 entries, an empty name, a name over 60 bytes, a name that
// would leave the target drive, a host file that cannot be read or needs more than 65,535 blocks,
// and a first entry that is not the text catalog. Both files appear only when both are complete.
bool WritePackage(const std::string& outDir, const std::vector<PackageInput>& entries, std::string& error);
