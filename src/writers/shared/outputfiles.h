// The files a tool writes into its output folder, placed there as one unit: each is written under
// a fresh name of its own, created exclusively in the folder (no link followed, every name taken
// relative to one descriptor of the folder), synced, and only when every file of the unit is whole
// do they take their names. Until then, and after any failure, the folder holds its earlier files
// byte for byte and nothing beside them.
//
// The order of creation is the order of placing, and the last file created is the unit's key: the
// file that makes the others one whole (a package's directory, a set's directory file). An earlier
// key steps aside before any other file changes, and the new key comes last, as the setup places
// the initial set: between the steps, and after a run killed between them, the folder never holds
// a key beside a file of the other unit, only files without their key, which no reader takes.
//
// Only the tools write outputs so; the setup writes through the drive layer.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class OutputFiles {
 public:
  OutputFiles() = default;
  ~OutputFiles();  // Discard()
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;

  // Opens the output folder, a host path as the user gives it (a link named as the folder is
  // taken as the folder); false with error().
  bool Open(const std::string& folder);
  // The same for a folder the caller has opened already: the descriptor is duplicated; shown
  // names the folder in messages.
  bool Adopt(int folderFd, const std::string& shown);

  // A new file of the unit, to take name (a plain name in the folder) when the unit is placed.
  // Returns the descriptor to write it through, or -1 with error(). The descriptor stays the
  // unit's: Place syncs and closes it.
  int Create(std::string_view name);

  // Syncs and closes every file, then puts them in place: every earlier file of those names steps
  // aside (the key first), the new files take their names in the order created (the key last),
  // the earlier files are removed. Only plain files are replaced: a name that is a link, a folder
  // or a device refuses the unit. False with error() when any step fails: then the earlier files
  // are back under their names and the new ones are gone.
  bool Place();

  // Removes every file of the unit not placed; done by the destructor too.
  void Discard();

  const std::string& error() const { return error_; }
  // The host path of a name in the folder, for messages.
  std::string PathOf(std::string_view name) const;

 private:
  struct File {
    std::string name;   // the name it takes
    std::string fresh;  // the name it is written under
    std::string aside;  // the earlier file's name while it steps aside; empty when there was none
    int fd = -1;
    bool placed = false;
  };
  bool Fail(std::string message);
  // A name of the folder made new and exclusively: base + a random tail; -1 with error().
  int CreateFresh(const std::string& base, std::string& made);
  void Undo();

  std::string folder_;
  int dirFd_ = -1;
  std::vector<File> files_;
  std::string error_;
};

// Writes all n bytes to a descriptor, going on after a partial write or a signal; false with the
// reason (a full disk shows as its own error on the write after the partial one).
bool WriteAll(int fd, const void* buf, std::size_t n, std::string& reason);

// Splits a host path of an output file into its folder ("." for a bare name) and its name.
void SplitOutputPath(const std::string& path, std::string& folder, std::string& name);
