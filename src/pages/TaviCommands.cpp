/*
 * Turns page ids into their names and command ids into the page that carries them out.
 */
#include "pages/TaviCommands.h"

std::string PageName(TTaviPageId page) {
  static const char* const names[] = {"Jobs", "Results", "Viewer", "Modules"};
  return names[page];
}

std::string PageSheetName(TTaviPageId page) { return "ts" + PageName(page); }

bool CommandPage(TTaviCommandId command, TTaviPageId& page) {
  // The ids stand in blocks of their page, in tab order.
  static const TTaviCommandId lastOfPage[kPageCount] = {cmImgCalib, cmResPrint, cmImgUndo,
                                                        cmModRefresh};
  // The first block end not below the command wins: cmImgOpen gives tpViewer, while cmExit lies
  // past them all and leaves page untouched.
  for (int p = 0; p < kPageCount; ++p)
    if (command <= lastOfPage[p]) {
      page = static_cast<TTaviPageId>(p);
      return true;
    }
  return false;
}
