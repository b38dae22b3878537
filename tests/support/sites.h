// Sites of the system calls, for the fault sweep: the place in the program that made a call.
//
// A site is the kind of call and the return addresses of the innermost frames of the call's stack
// that lie in the product's code: frames of the platform layer (the file and drive layer, the
// named mutexes), of Qt, of the C++ library and of the test harness are passed over. So one
// Reset in ExtractPackage is one site whether the layer makes one lstat for it or five, and the
// same routine called from two places of the product is two sites.
//
// How many frames (kSiteFrames): one frame merges every caller of a product routine that does its
// own file work (CopyFileWithSpaceCheck copies the documents and both files of the initial set),
// so a failure in the copy of the set's data file would be tried only if it happened to be the
// first, second or last call of that routine; two frames keep such callers apart. Three frames
// add sites that differ only in the event handler that led there, which multiplies the runs
// without a new place of failure.
//
// The counts live in memory shared with the parent, so the parent reads them after the child
// ended, whichever way it ended (_exit, a signal). Only a child that calls Record() pays for the
// stack walks.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sys.h"

namespace sites {

constexpr int kSiteFrames = 2;

struct Site {
  uint64_t id = 0;
  rtl::sys::Kind kind = rtl::sys::kKindCount;
  uint64_t calls = 0;            // calls made at the site in the run
  uint64_t frames[kSiteFrames];  // return addresses (relative to the program's load address), 0 = none
  uint64_t layer = 0;            // the innermost frame of the layer on the first call, for the report
};

// Parent, before the first child: maps the shared counts and reads the program's symbol table.
void Prepare();
// Parent, before each child: forgets the counts of the last one.
void Clear();
// Child: counts every system call per site from now on (rtl::sys::SetSiteFn).
void Record();
// Parent, after the child: the sites it reached, in the order first reached.
std::vector<Site> Seen();
// How many calls the site had in the last child (0: not reached).
uint64_t CallsAt(uint64_t id);
// Readable names of sites, "kind at function (file:line) < caller (file:line)", one per site,
// found with addr2line; the address in hex where it cannot tell.
std::vector<std::string> Describe(const std::vector<Site>& s);
// Prints what a sweep found in its run without a fault: "[ sweep    ] ROAD without a fault: N sites
// ( open=32 read=10 ... )", and with $KIVRO_SWEEP_SITES set every site by name with its calls.
void PrintSweepBase(const std::string& road, const std::vector<Site>& base);
// The sites of one part of a sweep split into `parts` ctest cases: site i of the sites ordered by
// their id falls to part i mod parts, so every part gets a share of each stretch of the road.
std::vector<Site> PartOf(const std::vector<Site>& base, int part, int parts);
// The calls of a site that a sweep fails: its first, second and last. A site reached many times
// (the lookup of each report list file at the end of the run) thus fails where it starts, where it
// goes on after a first success, and where it ends.
std::vector<uint64_t> FailurePoints(uint64_t calls);

}  // namespace sites
