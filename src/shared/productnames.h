// Names shared by the installation and the backup: the product, the prefix of the backup sets
// and the backup folder, which always lies on a drive given with its letter.
#pragma once
#include "platform/shorttext.h"

inline const ShortText<10> productName = "KIVRO";
inline const ShortText<3> backupPrefix = "HRZ";
inline const ShortText<20> backupFolder = "\\WSICH-KIVROD";
