// The writer of packages: only kivro-pack and the tests build packages; the setup reads them
// through records/installer/package_format.h.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "records/installer/package_format.h"

// One file to pack: its target name (Windows-1252), the host file that holds its content, and
// the line that gave it (a manifest's), by which findings name it; 0 names it by its place.
struct PackageInput {
  std::string name;
  std::string hostPath;
  std::size_t line = 0;
};

// A reason the setup cannot install a package as meant, with the line of the entry it concerns
// (0: the package as a whole).
struct PackageFinding {
  std::size_t line = 0;
  std::string text;
};

// Every such reason, in the order of the entries: more than 30 entries; a first entry that is not
// the text catalog \WKIVROD\TDB\text.txt or whose host file is no catalog the setup can load
// and start with; a name the setup refuses (CheckPackageName: also one in the user's data); a
// name whose folder is neither the drive's root nor one the setup creates (productFolders), or
// that is one of those folders itself; two names the target drive would hold as one file
// (PackageTargetKey: case, trailing dots and blanks, "." and ".."); a host file that is missing,
// no plain file, or too large for 65,535 blocks.
std::vector<PackageFinding> CheckPackageInputs(const std::vector<PackageInput>& entries);
// The same of the target names alone (the host files are not looked at): what a package in hand
// is checked against, whose files are its blocks.
std::vector<PackageFinding> CheckPackageTargets(const std::vector<PackageInput>& entries);

// Writes "k_ivroD.000" and "k_ivroD.dat" into the host folder outDir, as the tools write their
// outputs (writers/shared/outputfiles.h): the pair appears whole, the directory last, or not at all, and
// an earlier package there stays byte for byte when anything fails. Refuses (false with the first
// finding, "entry N: ..." where the input carries no line) every package CheckPackageInputs finds
// fault with, and a host file that changes while it is packed.
bool WritePackage(const std::string& outDir, const std::vector<PackageInput>& entries, std::string& error);
