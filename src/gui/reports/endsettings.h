// Settings of the closing screen: the maker's address block, its founding year and the four
// pictures (drawn for this program, in forms/reports.qrc).
#pragma once
#include <cstdint>

namespace endsettings {

// The address block of Label3, in UTF-8; lines separated by line feeds.
inline constexpr const char* makerAddress =
    "Am Weidenbach 14\n"
    "D-12345 Rosental\n"
    "\n"
    "Telefon 01234 / 56 78 90\n"
    "Telefax 01234 / 56 78 91";

// The year the maker was founded (Label7, and the years of Label8).
inline constexpr uint16_t foundingYear = 1991;

// The pictures: the maker's icon, the landscape, the speech bubble and the seasonal picture.
inline constexpr const char* makerIcon = ":/reports/muvoka.png";
inline constexpr const char* landscapePicture = ":/reports/landschaft.jpg";
inline constexpr const char* bubblePicture = ":/reports/sprechblase.jpg";
inline constexpr const char* seasonPicture = ":/reports/karpfen.jpg";

}  // namespace endsettings
