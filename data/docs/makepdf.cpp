// Turns one of the documents' text sources into a small PDF: A4 pages, the standard Helvetica
// fonts in WinAnsi encoding (Windows-1252), no images, no dates, so the output is reproducible.
//
//   makepdf SOURCE.txt OUTPUT.pdf
//
// Source: UTF-8. The first line is the title; "# " starts a heading; "- " a list item; a blank
// line ends a paragraph; other lines are joined into paragraphs and wrapped to the page width.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cp1252.h"

namespace {

// Advance widths of Helvetica (per 1000 units of the font size) for 0x20..0x7E; other characters
// are taken as wide as 'n', enough to wrap lines sensibly.
const int helvetica[95] = {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,  // sp..'/'
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,  // 0..?
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778, // @..O
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,  // P.._
    333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,  // `..o
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584};      // p..~

double TextWidth(const std::string& s, double size, bool bold) {
  double w = 0;
  for (unsigned char c : s) w += (c >= 0x20 && c <= 0x7E) ? helvetica[c - 0x20] : 556;
  return w * size / 1000.0 * (bold ? 1.06 : 1.0);
}

std::string Escape(const std::string& s) {
  std::string r;
  for (char c : s) {
    if (c == '(' || c == ')' || c == '\\') r += '\\';
    r += c;
  }
  return r;
}

struct Line {
  std::string text;  // Windows-1252
  double size;
  bool bold;
  double gapBefore;
  double indent;
};

constexpr double pageW = 595, pageH = 842, margin = 64, textW = pageW - 2 * margin;

void Wrap(const std::string& text, double size, bool bold, double gap, double indent, std::vector<Line>& out) {
  std::istringstream words(text);
  std::string word, cur;
  bool first = true;
  auto push = [&]() {
    out.push_back({cur, size, bold, first ? gap : 0, indent});
    first = false;
    cur.clear();
  };
  while (words >> word) {
    std::string tryLine = cur.empty() ? word : cur + " " + word;
    if (!cur.empty() && TextWidth(tryLine, size, bold) > textW - indent) {
      push();
      cur = word;
    } else {
      cur = tryLine;
    }
  }
  if (!cur.empty()) push();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: makepdf SOURCE.txt OUTPUT.pdf\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "makepdf: " << argv[1] << " cannot be read\n";
    return 1;
  }
  std::vector<std::string> src;
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    std::string b;
    if (!cp1252::fromUtf8(l, b)) {
      std::cerr << "makepdf: " << argv[1] << ":" << src.size() + 1 << ": not Windows-1252 text\n";
      return 1;
    }
    src.push_back(b);
  }
  if (src.empty()) {
    std::cerr << "makepdf: " << argv[1] << " is empty\n";
    return 1;
  }

  const std::string title = src[0];
  std::vector<Line> lines;
  Wrap(title, 18, true, 0, 0, lines);
  std::string para;
  auto endPara = [&]() {
    if (!para.empty()) Wrap(para, 11, false, 7, 0, lines);
    para.clear();
  };
  for (std::size_t i = 1; i < src.size(); ++i) {
    const std::string& l = src[i];
    if (l.empty()) {
      endPara();
    } else if (l.rfind("# ", 0) == 0) {
      endPara();
      Wrap(l.substr(2), 13, true, 14, 0, lines);
    } else if (l.rfind("- ", 0) == 0) {
      endPara();
      Wrap("\x95 " + l.substr(2), 11, false, 3, 14, lines);
    } else {
      para += (para.empty() ? "" : " ") + l;
    }
  }
  endPara();

  // Lay the lines out on pages.
  std::vector<std::string> pages;
  std::string content;
  double y = pageH - margin;
  for (const Line& ln : lines) {
    double step = ln.size * 1.35 + ln.gapBefore;
    if (y - step < margin && !content.empty()) {
      pages.push_back(content);
      content.clear();
      y = pageH - margin;
      step = ln.size * 1.35;
    }
    y -= step;
    char pos[64];
    std::snprintf(pos, sizeof pos, "%.1f %.1f", margin + ln.indent, y);
    content += std::string("BT /") + (ln.bold ? "F2 " : "F1 ") + std::to_string(int(ln.size)) + " Tf " + pos +
               " Td (" + Escape(ln.text) + ") Tj ET\n";
  }
  if (!content.empty()) pages.push_back(content);

  // Objects: 1 catalog, 2 page tree, 3 and 4 fonts, 5 info, then a page and its content per page.
  std::vector<std::string> objs;
  std::string kids;
  for (std::size_t p = 0; p < pages.size(); ++p) kids += std::to_string(6 + 2 * p) + " 0 R ";
  objs.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objs.push_back("<< /Type /Pages /Kids [ " + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  objs.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  objs.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");
  objs.push_back("<< /Title (" + Escape(title) + ") /Producer (KIVRO makepdf) >>");
  for (std::size_t p = 0; p < pages.size(); ++p) {
    objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> /Contents " +
                   std::to_string(7 + 2 * p) + " 0 R >>");
    objs.push_back("<< /Length " + std::to_string(pages[p].size()) + " >>\nstream\n" + pages[p] + "endstream");
  }

  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objs.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char e[24];
    std::snprintf(e, sizeof e, "%010zu 00000 n \n", off);
    pdf += e;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R /Info 5 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";

  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(pdf.data(), std::streamsize(pdf.size()));
  if (!out.flush()) {
    std::cerr << "makepdf: " << argv[2] << " cannot be written\n";
    return 1;
  }
  return 0;
}
