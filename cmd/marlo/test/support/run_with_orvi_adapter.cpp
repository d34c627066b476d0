// Runs a program with a chosen file in place of the vendor adapter at its
// fixed system path, without touching the machine: the program gets a
// private mount namespace in which /usr/lib is an overlay whose upper layer
// lives on a tmpfs. Nothing outside the program (and its children) sees the
// file, and the namespace goes away with the program.
//
//   run_with_orvi_adapter <scratch dir> <adapter file | --none> <control file> <program> [args...]
//
// --none hides any adapter the machine may have. The stand-in adapter's
// control file is handed on in ORVI_STAND_IN_CONTROL. Exits with 125 when
// the namespace cannot be made.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

const char kLibraryDir[] = "/usr/lib";
const char kAdapterName[] = "libOrvi_Sample_Serialize.so";
constexpr int kNamespaceFailed = 125;

[[noreturn]] void Fail(const std::string& step) {
  std::fprintf(stderr, "run_with_orvi_adapter: %s: %s\n", step.c_str(), std::strerror(errno));
  std::exit(kNamespaceFailed);
}

void Check(bool ok, const std::string& step) {
  if (!ok) Fail(step);
}

void PlaceAdapter(const std::string& source, const std::string& target) {
  std::ifstream in(source, std::ios::binary);
  std::ofstream out(target, std::ios::binary);
  Check(in && out, "copy " + source);
  out << in.rdbuf();
  out.close();
  Check(static_cast<bool>(out), "write " + target);
  Check(::chmod(target.c_str(), 0755) == 0, "chmod " + target);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(
        stderr,
        "usage: %s <scratch dir> <adapter file|--none> <control file> <program> [args...]\n",
        argv[0]);
    return 2;
  }
  std::string scratch = argv[1], adapter = argv[2], control = argv[3];
  Check(::unshare(CLONE_NEWNS) == 0, "unshare");
  Check(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "make mounts private");
  Check(::mount("tmpfs", scratch.c_str(), "tmpfs", 0, "mode=0700") == 0, "mount tmpfs");
  std::string upper = scratch + "/upper", work = scratch + "/work";
  Check(::mkdir(upper.c_str(), 0755) == 0 && ::mkdir(work.c_str(), 0700) == 0, "mkdir");
  std::string target = upper + "/" + kAdapterName;
  if (adapter == "--none") {
    // An overlay whiteout: the file is absent whatever the lower layer has.
    Check(::mknod(target.c_str(), S_IFCHR | 0000, makedev(0, 0)) == 0, "whiteout");
  } else {
    PlaceAdapter(adapter, target);
  }
  std::string options =
      std::string("lowerdir=") + kLibraryDir + ",upperdir=" + upper + ",workdir=" + work;
  Check(::mount("overlay", kLibraryDir, "overlay", 0, options.c_str()) == 0, "mount overlay");
  Check(::setenv("ORVI_STAND_IN_CONTROL", control.c_str(), 1) == 0, "setenv");
  ::execv(argv[4], argv + 4);
  Fail(std::string("exec ") + argv[4]);
}
