// The text catalog: loading good and damaged catalogs, lookups, insertion, the fault box, and
// the end of nested fault boxes in a catalog that lacks the boxes' own captions.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <optional>

#include "gui/shared/catalogtexts.h"
#include "gui/shared/dialogs.h"
#include "gui/shared/environment.h"
#include "records/shared/catalog_format.h"
#include "records/shared/masterrecord.h"
#include "support/catalog_fixture.h"
#include "support/modal_driver.h"
#include "support/process_state.h"

using catfix::BaseRecords;
using catfix::Rec;
using catfix::WithRecords;

namespace {

class Catalog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { support::App(); }
  void SetUp() override { support::ResetProcessState(); }  // no signals, no inserts
  void TearDown() override {
    EXPECT_EQ(modal::Pending(), 0) << "a box that was expected did not appear";
    support::ResetProcessState();
  }
  catfix::CatalogWorld world;
};

std::string Text90(char c) { return std::string(90, c); }

std::string Bytes(const std::vector<CatalogRecord>& recs) { return EmitCatalog(recs); }

struct Probe {
  char letter;
  uint16_t number;
  std::optional<std::string> text;  // nullopt: not found
};

struct LoadCase {
  const char* name;
  std::string bytes;
  bool ready;
  std::vector<Probe> probes;
};

std::vector<LoadCase> LoadCases() {
  std::vector<LoadCase> cases;
  const auto base = BaseRecords();

  cases.push_back({"seven categories", Bytes(base), true,
                   {{'E', 9406, "Laufwerk ungültig"}, {'F', 9910, "Anderes Laufwerk"}, {'H', 9420, "Hilfe 942 Zeile 0"},
                    {'I', 32, "Fertig"}, {'T', 9929, "E/A-Fehler"}, {'U', 2300, "Rücksicherung"},
                    {'K', 1, "Katalog"}, {'T', 1, std::nullopt}, {'X', 9406, std::nullopt}}});

  std::vector<CatalogRecord> noK;
  for (const auto& r : base)
    if (r.letter != 'K') noK.push_back(r);
  cases.push_back({"without the K category", Bytes(noK), false, {{'E', 9406, "Laufwerk ungültig"}}});

  cases.push_back({"two texts with one number: the earlier wins",
                   Bytes(WithRecords(base, {Rec('I', 32, "Zweiter")})), true, {{'I', 32, "Fertig"}}});

  cases.push_back({"a tail shorter than a record is ignored", Bytes(base) + std::string(50, 'U'), true,
                   {{'U', 2300, "Rücksicherung"}}});

  {
    auto recs = WithRecords(base, {Rec('I', 500, Text90('x').c_str())});
    std::string b = Bytes(recs);
    for (std::size_t k = 0; k < recs.size(); ++k)
      if (recs[k].number == 500) b[k * 94 + 3] = char(200);
    cases.push_back({"a length byte above 90 reads 90 characters", b, true, {{'I', 500, Text90('x')}}});
  }

  {
    std::vector<CatalogRecord> recs = base;
    while (recs.size() < catalogIndexCapacity) recs.insert(recs.begin() + 1, Rec('E', 1, "Füllung"));
    recs.back().text = ShortText<90>("Letzter");
    cases.push_back({"exactly 5000 records", Bytes(recs), true, {{'U', 2300, "Letzter"}, {'E', 9406, "Laufwerk ungültig"}}});
    recs.insert(recs.begin() + 1, Rec('E', 2, "Eine zu viel"));
    cases.push_back({"5001 records are refused whole", Bytes(recs), false,
                     {{'E', 9406, std::nullopt}, {'U', 2300, std::nullopt}}});
  }

  cases.push_back({"a category after the seventh", Bytes(WithRecords(base, {Rec('Z', 1, "Z")})), false,
                   {{'Z', 1, std::nullopt}, {'E', 9406, "Laufwerk ungültig"}}});

  {
    // Records before the first letter above A belong to no category and are never found.
    auto recs = base;
    recs.insert(recs.begin(), Rec('A', 7, "vorne"));
    recs.insert(recs.begin(), Rec('@', 8, "ganz vorne"));
    cases.push_back({"records before the first category", Bytes(recs), true, {{'E', 9406, "Laufwerk ungültig"}}});
  }

  {
    // A letter below the one before stays in the current category, where its letter never matches.
    auto recs = base;
    recs.push_back(Rec('E', 4711, "zu spät"));
    cases.push_back({"a record out of order", Bytes(recs), true, {{'E', 4711, std::nullopt}, {'U', 2300, "Rücksicherung"}}});
  }

  {
    // Seven groups, but G in place of K: the categories are counted by position, so H and I
    // are looked for in the wrong group and not found.
    std::vector<CatalogRecord> recs;
    for (const auto& r : base)
      if (r.letter != 'K') recs.push_back(r);
    recs = WithRecords(recs, {Rec('G', 1, "G")});
    cases.push_back({"seven groups with a foreign letter", Bytes(recs), true,
                     {{'E', 9406, "Laufwerk ungültig"}, {'F', 9910, "Anderes Laufwerk"}, {'H', 9420, std::nullopt},
                      {'I', 32, std::nullopt}}});
  }

  cases.push_back({"an empty file", "", false, {{'E', 9406, std::nullopt}}});
  cases.push_back({"only a part of a record", std::string(93, 'E'), false, {{'E', 17733, std::nullopt}}});
  return cases;
}

// Each probe of a case finds its text, or finds none and leaves catalogReady false.
void ExpectProbes(const LoadCase& c) {
  for (const auto& p : c.probes) {
    SCOPED_TRACE(std::string(1, p.letter) + " " + std::to_string(p.number));
    ShortText<164> t = LookupText(p.letter, p.number);
    EXPECT_EQ(catalogReady, p.text.has_value());
    EXPECT_EQ(t.toUtf8(), p.text.value_or(""));
  }
}

TEST_F(Catalog, LoadsAndFindsTextsAcrossGoodAndDamagedFiles) {
  for (const auto& c : LoadCases()) {
    SCOPED_TRACE(c.name);
    world.writeBytes(c.bytes);
    world.load();
    EXPECT_EQ(ioCode, 0);
    EXPECT_EQ(catalogReady, c.ready);
    ExpectProbes(c);
    UnloadTextCatalog();
  }
}

// The uninstaller's catalog comes from the medium's package, in memory: every case reads as the
// file does, and no file is looked at.
TEST_F(Catalog, BytesInHandReadAsTheFileDoes) {
  for (const auto& c : LoadCases()) {
    SCOPED_TRACE(c.name);
    UseTextCatalog(c.bytes);
    EXPECT_EQ(catalogReady, c.ready);
    ExpectProbes(c);
    UnloadTextCatalog();
  }
  EXPECT_FALSE(std::filesystem::exists(world.file()));
  // A file loaded later replaces the bytes, and the bytes a file loaded before.
  world.write(WithRecords(BaseRecords(), {Rec('I', 7, "aus der Datei")}));
  UseTextCatalog(Bytes(WithRecords(BaseRecords(), {Rec('I', 7, "aus dem Paket")})));
  EXPECT_EQ(InfoText(7).toUtf8(), "aus dem Paket");
  world.load();
  EXPECT_EQ(InfoText(7).toUtf8(), "aus der Datei");
  UseTextCatalog(Bytes(WithRecords(BaseRecords(), {Rec('I', 7, "aus dem Paket")})));
  EXPECT_EQ(InfoText(7).toUtf8(), "aus dem Paket");
}

TEST_F(Catalog, MissingFileLeavesTheOpenResult) {
  world.load();
  EXPECT_EQ(ioCode, 2);
  EXPECT_FALSE(catalogReady);
  EXPECT_TRUE(LookupText('E', 9406).empty());
  EXPECT_FALSE(catalogReady);
  // Without fault reports a missing text counts as a success.
  EXPECT_TRUE(ErrorText(9406).empty());
  EXPECT_TRUE(catalogReady);
}

TEST_F(Catalog, EveryPrefixOfACatalogLoadsCleanly) {
  const std::string full = Bytes(BaseRecords());
  for (std::size_t n = 0; n <= full.size(); n += (n % 94 == 0 ? 1 : 31)) {
    SCOPED_TRACE(n);
    world.writeBytes(full.substr(0, n));
    world.load();
    const bool whole = n == full.size();
    EXPECT_EQ(catalogReady, whole);
    EXPECT_EQ(LookupText('U', 2300).toUtf8(), whole ? "Rücksicherung" : "");
    UnloadTextCatalog();
  }
}

TEST_F(Catalog, CatalogFileStaysOpenAndTextsComeFromTheFile) {
  world.write(BaseRecords());
  world.load();
  ASSERT_TRUE(catalogReady);
  // Overwrite a text in place: the next lookup reads the file, not a copy in memory.
  std::string b = Bytes(BaseRecords());
  b[5 * 94 + 4] = 'W';  // I 32 "Fertig" -> "Wertig"
  world.writeBytes(b);
  EXPECT_EQ(InfoText(32).toUtf8(), "Wertig");
}

TEST_F(Catalog, InsertionFillsTheFirstMarkOnly) {
  struct Case {
    const char* text;
    const char* insertion;
    const char* expected;
  } cases[] = {
      {"Wort $$$ Ende", "12", "Wort 12 Ende"},
      {"$$$ und $$$", "A", "A und $$$"},
      {"ohne Zeichen", "12", "ohne Zeichen"},
      {"$$$", "", ""},
      {"Ende $$$", "Laufwerk C", "Ende Laufwerk C"},
      {"$$", "x", "$$"},
  };
  std::vector<CatalogRecord> more;
  uint16_t n = 100;
  for (const auto& c : cases) more.push_back(Rec('I', n++, c.text));
  world.write(WithRecords(BaseRecords(), more));
  world.load();
  n = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    infoInsert = c.insertion;
    EXPECT_EQ(InfoText(n++).toUtf8(), c.expected);
    EXPECT_TRUE(infoInsert.empty()) << "the category routine empties its insertion";
  }
}

TEST_F(Catalog, CategoryRoutinesCutAndEmptyTheirInsertions) {
  const std::string ninety = Text90('y');
  std::string markThenText = "$$$" + std::string(87, 'z');
  world.write(WithRecords(BaseRecords(), {Rec('E', 1, "F $$$"), Rec('F', 1, "Q $$$"), Rec('I', 90, ninety.c_str()),
                                          Rec('I', 91, markThenText.c_str()), Rec('T', 90, ninety.c_str()),
                                          Rec('T', 91, "L $$$"), Rec('U', 1, "U $$$")}));
  world.load();

  EXPECT_EQ(InfoText(90).view(), ninety);
  EXPECT_EQ(LabelText(90).view(), ninety.substr(0, 80));

  // The insertion: 80 characters at most, then at most 99 after the mark, the whole cut to 164.
  infoInsert = std::string(50, 'i').c_str();
  EXPECT_EQ(InfoText(91).view(), std::string(50, 'i') + std::string(87, 'z'));
  EXPECT_EQ(FetchText('I', 91, ShortText<255>::bytes(std::string(100, 'j'))).view(),
            std::string(80, 'j') + std::string(84, 'z'));

  errorInsert = "e";
  EXPECT_EQ(ErrorText(1), "F e");
  EXPECT_TRUE(errorInsert.empty());
  questionInsert = "q";
  EXPECT_EQ(QuestionText(1), "Q q");
  EXPECT_TRUE(questionInsert.empty());
  labelInsert = "l";
  EXPECT_EQ(LabelText(91), "L l");
  EXPECT_TRUE(labelInsert.empty());
  // Titles take no insertion: the mark goes, nothing comes in its place.
  labelInsert = "l";
  EXPECT_EQ(TitleText(1), "U ");
  EXPECT_EQ(labelInsert, "l");
  // Help lines take the insertion given, and helpInsert is left alone.
  helpInsert = "h";
  EXPECT_TRUE(FetchText('H', 9421, helpInsert).empty());
  EXPECT_EQ(helpInsert, "h");
}

TEST_F(Catalog, BeforeLoadingEveryTextIsEmptyWithoutABox) {
  reportTextFaults = false;
  EXPECT_TRUE(LabelText(9602).empty());
  EXPECT_TRUE(catalogReady);
  EXPECT_EQ(modal::Seen(), 0);
}

TEST_F(Catalog, MissingTextIsReportedOnceTheStartUpAskedForReports) {
  world.write(BaseRecords());
  world.load();
  reportTextFaults = true;
  modal::PressButton("button_ok");
  labelInsert = "x";
  EXPECT_TRUE(LabelText(42).empty());
  EXPECT_FALSE(catalogReady);
  ASSERT_EQ(modal::Seen(), 1);
  EXPECT_EQ(modal::SeenTitles()[0], "TEXTDAT-Fehler");
  EXPECT_EQ(modal::SeenTexts()[0], "TEXTDAT not ok.:T  42");

  // A missing help line is never reported.
  EXPECT_TRUE(FetchText('H', 9429, "").empty());
  EXPECT_FALSE(catalogReady);
  EXPECT_EQ(modal::Seen(), 1);
}

TEST_F(Catalog, FaultBoxesEndInACatalogWithoutTheBoxCaptions) {
  std::vector<CatalogRecord> recs;
  for (const auto& r : BaseRecords())
    if (!(r.letter == 'T' && (r.number == 9603 || r.number == 9608))) recs.push_back(r);
  world.write(recs);
  world.load();
  ASSERT_TRUE(catalogReady);
  reportTextFaults = true;
  for (int i = 0; i < 12; ++i) modal::PressButton("button_ok");
  ShowInfoText(32, 0, false);

  const QStringList titles = modal::SeenTitles();
  const QStringList texts = modal::SeenTexts();
  int faults9603 = 0, faults9608 = 0;
  for (int i = 0; i < titles.size(); ++i) {
    if (titles[i] != "TEXTDAT-Fehler") continue;
    if (texts[i] == "TEXTDAT not ok.:T9603") ++faults9603;
    if (texts[i] == "TEXTDAT not ok.:T9608") ++faults9608;
  }
  // Each missing caption is reported, and no box reports a text twice or nests its own report:
  // the information box reports each once, and each of those fault boxes the other one once.
  EXPECT_EQ(faults9603, 2);
  EXPECT_EQ(faults9608, 2);
  EXPECT_EQ(titles.size(), 5) << titles.join(", ").toStdString();
  while (modal::Pending()) modal::Reset();  // left-over answers are not a failure here
}

}  // namespace
