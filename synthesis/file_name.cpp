#include "synthesis/file_name.h"

namespace tessarine {

FileNameParts SplitFileName(const std::string& fileName) {
  const std::size_t slash = fileName.rfind('/');
  if (slash == std::string::npos) return {".", fileName};
  return {slash == 0 ? "/" : fileName.substr(0, slash), fileName.substr(slash + 1)};
}

std::string JoinFileName(const std::string& folder, const std::string& leaf) {
  if (folder == ".") return leaf;
  return folder.back() == '/' ? folder + leaf : folder + "/" + leaf;
}

}  // namespace tessarine
