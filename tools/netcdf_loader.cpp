// The netCDF writer lives in a library of its own (rdftool_netcdf.so, made
// of format_netcdf.cpp) that is opened only when a netCDF export asks for
// it: the netCDF C library pulls in some forty shared libraries (HDF5, curl,
// TLS, Kerberos, ICU) whose loading would otherwise be most of the start of
// every command. The library is looked for beside the executable, then in
// ../lib/rdftool/ beside it, then in the folder it is installed to.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "tools/formats.h"
#include "tools/netcdf_plugin.h"

#ifndef RDFTOOL_PLUGIN_DIR
#define RDFTOOL_PLUGIN_DIR ""
#endif

namespace rdftool {

namespace {

constexpr char kPluginFile[] = "rdftool_netcdf.so";

struct Plugin {
    void* handle = nullptr;
    RowWriter* (*make)() = nullptr;
    int (*failed)() = nullptr;
    std::string error;  // why it could not be opened
};

std::string ExecutableFolder() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    std::string s(path, static_cast<std::size_t>(n));
    const std::size_t slash = s.rfind('/');
    return slash == std::string::npos ? std::string() : s.substr(0, slash + 1);
}

Plugin& Loaded() {
    static Plugin plugin = [] {
        Plugin p;
        const std::string here = ExecutableFolder();
        std::string folders[3] = {here, here.empty() ? std::string() : here + "../lib/rdftool/", RDFTOOL_PLUGIN_DIR};
        for (std::string& folder : folders) {
            if (folder.empty()) continue;
            if (folder.back() != '/') folder += '/';
            const std::string path = folder + kPluginFile;
            if (access(path.c_str(), F_OK) != 0) continue;
            p.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!p.handle) {
                const char* e = dlerror();
                p.error = e ? e : path;
                return p;
            }
            p.make = reinterpret_cast<RowWriter* (*)()>(dlsym(p.handle, RDFTOOL_NETCDF_MAKE));
            p.failed = reinterpret_cast<int (*)()>(dlsym(p.handle, RDFTOOL_NETCDF_FAILED));
            if (!p.make || !p.failed) {
                p.make = nullptr;
                p.failed = nullptr;
                p.error = path + ": not a netCDF writer library of this rdftool";
            }
            return p;
        }
        p.error = std::string(kPluginFile) + " not found beside rdftool nor in " +
                  (*RDFTOOL_PLUGIN_DIR ? RDFTOOL_PLUGIN_DIR : "an install folder");
        return p;
    }();
    return plugin;
}

// Stands in for the writer when its library cannot be had: the export fails
// at the creation of its output, with the reason.
class MissingWriter : public FileWriter {
public:
    explicit MissingWriter(std::string why) : m_why(std::move(why)) {}
    bool Create(const std::string&, std::string& error) override {
        error = "netCDF writer unavailable: " + m_why;
        return false;
    }
    bool Finish(std::string& error) override {
        error = m_why;
        return false;
    }
    void Format(const Block&, std::string&) const override {}

private:
    std::string m_why;
};

bool g_bAskedFor = false;

}  // namespace

std::unique_ptr<RowWriter> MakeNetcdfWriter() {
    g_bAskedFor = true;
    Plugin& p = Loaded();
    if (!p.make) return std::make_unique<MissingWriter>(p.error);
    return std::unique_ptr<RowWriter>(p.make());
}

bool WriterLibraryFailed() { return g_bAskedFor && Loaded().failed && Loaded().failed() != 0; }

}  // namespace rdftool
