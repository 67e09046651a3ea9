// Shows a file or folder in the user's file manager. Plain C++ so the feedback commands can be
// tested with a fake; the implementation talks to D-Bus through GIO.
#pragma once

#include <filesystem>

namespace brivel {

struct RevealTarget {
  std::filesystem::path path;
  bool select = false;  // true: open the containing folder with this item selected; false: open this folder
  bool operator==(const RevealTarget&) const = default;
};

// Asks org.freedesktop.FileManager1 (ShowItems for a file, ShowFolders for a folder); when no file
// manager answers, opens the folder with the default handler. Never waits for the file manager and
// never reports failure. A target that does not exist is not shown. Main thread only: the reply
// arrives through the GLib main loop.
void reveal_in_file_manager(const RevealTarget& target);

}  // namespace brivel
