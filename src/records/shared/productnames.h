// Names shared by the installation and the backup: the product, the prefix of the backup sets,
// the backup folder, which always lies on a drive given with its letter, and the product's folders.
#pragma once
#include "platform/shorttext.h"

inline const ShortText<10> productName = "KIVRO";
inline const ShortText<3> backupPrefix = "HRZ";
inline const ShortText<20> backupFolder = "\\WSICH-KIVROD";

// The run's own files in the product folder, which the end of every run erases: the report lists
// (the stem followed by the list's number, 1 to maxReportLists) and the work file.
inline const ShortText<20> reportListStem = "\\WKIVROD\\bbb";
inline const ShortText<20> workFileName = "\\WKIVROD\\ddd";
constexpr int maxReportLists = 100;

// The product folder and its subfolders, on the current drive, in the order the setup creates
// them before it extracts the package: the folders a packed file may land in, beside the drive's
// root (the extraction creates none).
inline constexpr const char* productFolders[] = {
    "\\WKIVROD",        "\\WKIVROD\\MIT",    "\\WKIVROD\\TDB",   "\\WKIVROD\\EXPORT",
    "\\WKIVROD\\SEPA",  "\\WKIVROD\\BILDER", "\\WKIVROD\\SPOOL",
};
