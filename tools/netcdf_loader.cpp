// The netCDF writer lives in a library of its own (rdftool_netcdf.so, made
// of format_netcdf.cpp) that is opened only when a netCDF export asks for
// it: the netCDF C library pulls in some forty shared libraries (HDF5, curl,
// TLS, Kerberos, ICU) whose loading would otherwise be most of the start of
// every command. The library is looked for beside the executable, then in
// ../lib/rdftool/ beside it, then in the folder it is installed to. It is
// opened while the survey is, on a thread of its own, which also has the
// netCDF library set itself up (the first file it makes would otherwise).
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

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
    void (*prepare)() = nullptr;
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
            p.prepare = reinterpret_cast<void (*)()>(dlsym(p.handle, RDFTOOL_NETCDF_PREPARE));
            if (!p.make || !p.failed || !p.prepare) {
                p.make = nullptr;
                p.failed = nullptr;
                p.error = path + ": not a netCDF writer library of this rdftool";
                return p;
            }
            p.prepare();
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

// The writer while its library loads: the library is opened on a thread of
// its own, during the survey's open, and the calls that need the writer
// wait for it. Until the file is created the tool asks a writer only for
// its side files, and the netCDF writer has none.
class LoadingWriter : public FileWriter {
public:
    LoadingWriter() {
        try {
            m_loader = std::thread([] { Loaded(); });
        } catch (const std::system_error&) {
            // No thread to be had: the library is opened when needed.
        }
    }
    ~LoadingWriter() override {
        if (m_loader.joinable()) m_loader.join();
    }

    bool Create(const std::string& path, std::string& error) override { return Real().Create(path, error); }
    bool Finish(std::string& error) override { return Real().Finish(error); }
    bool NeedsSurvey() const override { return Real().NeedsSurvey(); }
    bool SpansLines() const override { return Real().SpansLines(); }
    void Survey(const Block& b) override { Real().Survey(b); }
    std::unique_ptr<SurveyPart> NewSurveyPart() const override { return Real().NewSurveyPart(); }
    void SurveyInto(SurveyPart& part, const Block& b) const override { Real().SurveyInto(part, b); }
    void MergeSurvey(const SurveyPart& part) override { Real().MergeSurvey(part); }
    void UseWorkers(Workers& workers) override { Real().UseWorkers(workers); }
    void Begin(const ExportLayout& layout, Output& out) override { Real().Begin(layout, out); }
    void Format(const Block& b, std::string& text) const override { Real().Format(b, text); }
    void Put(const Block& b, const std::string& text, Output& out) override { Real().Put(b, text, out); }
    void End(Output& out) override { Real().End(out); }
    std::vector<SideFile> SideFiles() const override { return m_real ? m_real->SideFiles() : std::vector<SideFile>(); }

private:
    // The writer, once its library is open (or the one that says why not).
    FileWriter& Real() const {
        if (!m_real) {
            if (m_loader.joinable()) m_loader.join();
            Plugin& p = Loaded();
            RowWriter* made = p.make ? p.make() : nullptr;
            FileWriter* file = dynamic_cast<FileWriter*>(made);
            if (file) {
                m_real.reset(file);
            } else {
                delete made;
                m_real = std::make_unique<MissingWriter>(p.make ? "not a file writer" : p.error);
            }
        }
        return *m_real;
    }

    mutable std::thread m_loader;
    mutable std::unique_ptr<FileWriter> m_real;
};

}  // namespace

std::unique_ptr<RowWriter> MakeNetcdfWriter() {
    g_bAskedFor = true;
    return std::make_unique<LoadingWriter>();
}

bool WriterLibraryFailed() { return g_bAskedFor && Loaded().failed && Loaded().failed() != 0; }

}  // namespace rdftool
