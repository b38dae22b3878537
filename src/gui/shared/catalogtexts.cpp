/*
 * Fetches the catalog's texts for the windows and reports a missing one in a "TEXTDAT-Fehler"
 * plain box. Each text is identified by a category letter and a number. The category wrappers hand
 * their insertion variable to FetchText and clear it afterwards. Reports pass through
 * reportMissingText, which uses faultsOpen and the current TextFaultScope to keep fault boxes from
 * opening again and again.
 */
#include "gui/shared/catalogtexts.h"

#include <set>

#include "gui/shared/dialogs.h"
#include "gui/shared/environment.h"
#include "gui/shared/routines.h"
#include "gui/shared/textfaults.h"
#include "platform/files.h"

bool reportTextFaults = false;
ShortText<50> errorInsert;
ShortText<80> questionInsert;
ShortText<50> helpInsert;
ShortText<50> infoInsert;
ShortText<50> labelInsert;

namespace {

std::set<uint32_t> faultsOpen;             // texts whose fault box is open now
std::set<uint32_t>* faultScope = nullptr;  // texts already reported by the activating box

void reportMissingText(char letter, uint16_t number) {
  // The letter goes in bits 16 to 23 and the number in the low 16 bits, so a letter 'T' with 9603
  // and a letter 'E' with 9603 give different keys.
  const uint32_t key = uint32_t(uint8_t(letter)) << 16 | number;
  if (faultsOpen.count(key)) return;
  // Inside a scope, only the first report of a key gets past here; insert returns false for a
  // duplicate.
  if (faultScope && !faultScope->insert(key).second) return;
  // The key stays in faultsOpen while its box is shown, so a fetch of the same text from inside
  // that box stops at the check above.
  faultsOpen.insert(key);
  std::set<uint32_t>* outerScope = faultScope;
  // The fault box's own activation installs its own scope, so its missing captions are judged by
  // that scope and not by the outer one, which is restored afterwards.
  faultScope = nullptr;
  ShowPlainBox("TEXTDAT-Fehler", ShortText<255>("TEXTDAT not ok.:") + letter + NumberText(number, 4), 0);
  faultScope = outerScope;
  faultsOpen.erase(key);
}

}  // namespace

// Scopes nest: each one saves the scope it replaces and hands it back in its destructor.
TextFaultScope::TextFaultScope(std::set<uint32_t>& reported) : previous_(faultScope) { faultScope = &reported; }
TextFaultScope::~TextFaultScope() { faultScope = previous_; }

void LoadTextCatalog(const ShortText<255>& folder) { ioCode = ReadTextCatalog(folder); }

ShortText<164> FetchText(char letter, uint16_t number, const ShortText<255>& insertion) {
  rtl::IOResult();
  ShortText<164> text = LookupText(letter, number);
  if (!catalogReady) {
    // A missing help text returns empty without a report and leaves catalogReady as it is.
    if (letter == 'H') return {};  // a missing help line is never reported
    if (reportTextFaults) {
      reportMissingText(letter, number);
      catalogReady = false;
    } else {
      // With reporting off, the failure is dropped and the catalog counts as ready again for the
      // next fetch.
      catalogReady = true;
    }
    return {};
  }
  return WithInsertion(text, insertion);
}

// The insertion text of a category serves the one text fetched next.
template <std::size_t N, std::size_t M>
static ShortText<N> FetchTextTakingInsert(char letter, uint16_t number, ShortText<M>& insert) {
  ShortText<N> t = FetchText(letter, number, insert);
  // Cleared after the fetch, so an insertion serves only this one text.
  insert.clear();
  return t;
}

ShortText<80> ErrorText(uint16_t number) { return FetchTextTakingInsert<80>('E', number, errorInsert); }
ShortText<164> QuestionText(uint16_t number) { return FetchTextTakingInsert<164>('F', number, questionInsert); }
ShortText<164> InfoText(uint16_t number) { return FetchTextTakingInsert<164>('I', number, infoInsert); }
ShortText<80> LabelText(uint16_t number) { return FetchTextTakingInsert<80>('T', number, labelInsert); }

ShortText<80> TitleText(uint16_t number) { return FetchText('U', number, ShortText<255>()); }

void ResetCatalogTextsState() {
  reportTextFaults = false;
  errorInsert.clear();
  questionInsert.clear();
  helpInsert.clear();
  infoInsert.clear();
  labelInsert.clear();
  faultsOpen.clear();
  faultScope = nullptr;
}
