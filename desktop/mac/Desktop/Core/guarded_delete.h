// Deletes inside the program's data folder of paths made from ids (a user
// id names the account's store and its live-app resources). A target must
// be one entry of the folder: a single name, not "." or "..", with no "/".
// It must not be a symbolic link: a link put there would lead a recursive
// delete somewhere else. Folders are opened and emptied by name inside their
// opened parent, without following any link, so a link swapped in meanwhile
// is removed itself and never followed.
//
// Thread contract: stateless; any thread.

#ifndef DESKTOP_MAC_DESKTOP_CORE_GUARDED_DELETE_H_
#define DESKTOP_MAC_DESKTOP_CORE_GUARDED_DELETE_H_

#include <cstddef>
#include <optional>
#include <string>

// Whether `path` may be deleted as an entry of `directory`: it is
// `directory` + "/" + one name, and it is missing or not a symbolic link.
// A refusal is logged at ERROR with the entry's name.
bool MayDeleteInside(const std::string& directory, const std::string& path);

// Removes the folder `path`, an entry of `directory`, with everything in it;
// links inside are removed, never followed. Returns how many entries the
// folder held directly (0 when it was missing); none, deleting nothing, when
// MayDeleteInside refuses or `path` is not a folder. Errors removing single
// entries are ignored.
std::optional<size_t> RemoveFolderInside(const std::string& directory,
                                         const std::string& path);

#endif  // DESKTOP_MAC_DESKTOP_CORE_GUARDED_DELETE_H_
