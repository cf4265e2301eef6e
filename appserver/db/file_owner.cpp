#include "db/file_owner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace qfx::server {

namespace {

std::string folderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

}  // namespace

Status keepWithFolderOwner(int fd, const std::string& path) {
  if (::geteuid() != 0) return success();
  struct stat file, folder;
  const std::string folderPath = folderOf(path);
  if (::fstat(fd, &file) != 0 || ::stat(folderPath.c_str(), &folder) != 0) return success();
  if (file.st_uid != 0 || folder.st_uid == 0) return success();
  if (::fchown(fd, folder.st_uid, folder.st_gid) != 0)
    return internalError("não foi possível passar " + path + " ao dono da pasta " + folderPath + ": " +
                         std::strerror(errno));
  return success();
}

Status prepareDatabaseFile(const std::string& path) {
  if (::geteuid() != 0) return success();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // a folder that does not exist, say: SQLite's own open says so next
  if (fd < 0) return success();
  const Status kept = keepWithFolderOwner(fd, path);
  ::close(fd);
  return kept;
}

}  // namespace qfx::server
