// Plain main for the fuzz targets: runs every file named on the command line
// (or every file in the folders named) through LLVMFuzzerTestOneInput once,
// so CI replays the corpora without libFuzzer.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int replay_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    return 1;
  }
  std::vector<uint8_t> data;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  LLVMFuzzerTestOneInput(data.data(), data.size());
  return 0;
}

int replay_path(const std::string& path, int* count) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 1;
  if (!S_ISDIR(st.st_mode)) {
    ++*count;
    return replay_file(path);
  }
  DIR* d = ::opendir(path.c_str());
  if (!d) return 1;
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  }
  ::closedir(d);
  int rc = 0;
  for (const std::string& name : names) rc |= replay_path(path + "/" + name, count);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  int rc = 0;
  int count = 0;
  for (int i = 1; i < argc; ++i) rc |= replay_path(argv[i], &count);
  std::printf("replayed %d inputs\n", count);
  return rc;
}
