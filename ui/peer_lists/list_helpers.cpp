// The shared list helpers.
#include "ui/peer_lists/list_helpers.h"

#include <shellapi.h>
#include <shlwapi.h>

#include <cwchar>

#include "platform/wtl/menu.h"
#include "platform/wtl/module.h"
#include "ui/app/res_string.h"
#include "ui/res/resource.h"

// Each entry's position in the array becomes its column index, so the array order is the display
// order; the title is looked up in the string table and the width is in pixels.
void InsertListColumns(const wtl::CListView& list, const ListColumn* columns, size_t count) {
  for (size_t i = 0; i < count; ++i) list.InsertColumn(static_cast<int>(i), LoadResString(columns[i].title), columns[i].width);
}

void FillDispInfo(NMLVDISPINFOW* info, const std::wstring& text, int image) {
  LVITEMW& item = info->item;
  // The text is written only when the list asked for it and gave a buffer of at least one
  // character.
  if ((item.mask & LVIF_TEXT) != 0 && item.pszText != nullptr && item.cchTextMax > 0) {
    // One character is kept back for the terminator; with cchTextMax 4 and "abcdef", room is 3 and
    // the list receives "abc" then L'\0'.
    size_t room = static_cast<size_t>(item.cchTextMax) - 1;
    size_t n = text.size() < room ? text.size() : room;
    wmemcpy(item.pszText, text.data(), n);
    item.pszText[n] = L'\0';
  }
  // The default image of -1 leaves iImage alone, and sub-items never get an image.
  if ((item.mask & LVIF_IMAGE) != 0 && item.iSubItem == 0 && image >= 0) item.iImage = image;
}

std::wstring SelectedRowsText(const wtl::CListView& list, int columns) {
  std::wstring text;
  // Rows come in list order, not the order they were selected in; every cell, the last one too, is
  // followed by a blank, so each line ends " \r\n".
  for (int row : list.SelectedRows()) {
    for (int column = 0; column < columns; ++column) {
      text += list.CellText(row, column);
      text += L' ';
    }
    text += L"\r\n";
  }
  return text;
}

HIMAGELIST LoadListImages() {
  // Loads 16-pixel-wide images from the module's bitmap with white as the mask colour; it returns
  // null when loading fails.
  return ImageList_LoadImageW(wtl::ModuleInstance(), MAKEINTRESOURCEW(IDB_LIST_IMAGES), 16, 0, RGB(255, 255, 255),
                              IMAGE_BITMAP, LR_CREATEDIBSECTION);
}

UINT TrackCopyOpenMenu(HWND owner, const wtl::CListView& list, POINT screen) {
  RECT listRect{};
  ::GetWindowRect(list.Handle(), &listRect);
  // With a hidden list, a point off the list or nothing selected, no menu is built and 0 comes
  // back, which callers treat as no choice.
  if (!list.IsVisible() || !::PtInRect(&listRect, screen) || list.SelectedCount() < 1) return 0;
  wtl::CPopupMenu menu;
  menu.Append(ID_LIST_COPY, LoadResString(IDS_COPY_SELECTED));
  menu.Append(ID_LIST_OPEN_FOLDER, LoadResString(IDS_OPEN_FOLDER));
  return menu.Track(owner, screen);
}

bool OpenFolder(HWND owner, const std::wstring& folder) {
  // Only a directory: the path comes from the server, and the shell would run
  // a program it names, or one it finds by adding ".exe" to a missing folder.
  if (folder.empty() || !PathIsDirectoryW(folder.c_str())) return false;
  // ShellExecuteW reports success with a value greater than 32, so any lower value gives false.
  return reinterpret_cast<INT_PTR>(ShellExecuteW(owner, L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32;
}
