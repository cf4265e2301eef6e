// The files of an embedded database belong to whoever runs its server. An
// administrator's command run as root on a database in the server's folder
// (the package's /var/lib/qfx, owned by the qfx user) must not leave there a
// file only root may open, or the server would stop starting: a file made
// there, or left there by root before, goes to the folder's owner, as SQLite
// itself does with the journals it makes beside a database.
#pragma once

#include <string>

#include "common/result.h"

namespace qfx::server {

// For the file open as `fd` at `path`: nothing unless this process is root,
// the file is root's and its folder is another user's.
Status keepWithFolderOwner(int fd, const std::string& path);

// The database file itself, made empty when missing (SQLite takes an empty
// file as a new database), with the owner above. Not made when this process
// is not root: SQLite makes it then, as its own.
Status prepareDatabaseFile(const std::string& path);

}  // namespace qfx::server
