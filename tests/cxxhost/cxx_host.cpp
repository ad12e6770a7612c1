// A C++ host of the reader class: built with the same compiler against the
// project's headers and linked against the library (rdfdrv.dll on Windows,
// librdfdrv.so on Linux), it creates a CRDF itself, hands it to the
// framework's open and reads a survey through the operation table.
//
//   rdfdrv_cxxhost FOLDER      (writes FOLDER/cxx_host.rdf)
//
// Prints one line per failed check and a summary; exits 1 on any failure.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <typeinfo>

#include "rdf/rdf.h"
#include "support/rdf_builder.h"

namespace {

int g_nChecks = 0;
int g_nFailures = 0;

bool Check(bool bOk, const char* pszWhat) {
    ++g_nChecks;
    if (!bOk) {
        ++g_nFailures;
        std::printf("FAIL: %s\n", pszWhat);
    }
    return bOk;
}

// Two lines of three records: MAG is 50000.5 + the record's index.
std::string Survey() {
    rdftest::RdfBuilder b;
    b.recordLength = 12;
    b.Add("LINE", "SLONG", 1, 4).Add("FIDUCIAL", "SLONG", 5, 8).Add("MAG", "FLOAT", 9, 12, "1");
    std::string sFile = b.Header();
    for (int i = 0; i < 6; ++i)
        sFile += rdftest::Record(12)
                     .Le<int32_t>(1, i < 3 ? 7 : 8)
                     .Le<int32_t>(5, 100 + i)
                     .Le<float>(9, 50000.5f + static_cast<float>(i))
                     .bytes;
    return sFile;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const std::string sFolder = argc > 1 ? argv[1] : ".";
    const std::string sPath = sFolder + "/cxx_host.rdf";
    const std::string sBytes = Survey();
    std::FILE* pFile = std::fopen(sPath.c_str(), "wb");
    if (!pFile || std::fwrite(sBytes.data(), 1, sBytes.size(), pFile) != sBytes.size() || std::fclose(pFile) != 0) {
        std::printf("FAIL: cannot write %s\n", sPath.c_str());
        return 1;
    }

    CRDF* pReader = new CRDF();  // the library's constructor
    Check(pReader->GetFileStruct()->nFileKind == 1, "a new CRDF has file kind 1");
    // Every operation through the table: the host holds the interface only.
    CMerovan* volatile pTable = pReader;
    CMerovan& db = *pTable;
    // The object's type information, from its operation table, is the
    // library's CRDF.
    Check(typeid(db) == typeid(CRDF), "typeid of the reader is CRDF's");
    void* hHandle = nullptr;
    if (Check(db.OpenGDB(hHandle, sPath.c_str(), 0) != 0 && hHandle, "the framework's open of the survey")) {
        int nFields = 0;
        db.GetNumberOfFields(nFields);
        Check(nFields == 1, "one field");
        _FieldAttribute a{};
        char szMag[] = "MAG";
        Check(db.GetFieldAttributeByName(szMag, a) == 1, "GetFieldAttributeByName(MAG)");
        double dValues[6] = {0};
        if (Check(db.RFieldEx(a, 0, 6, 6, dValues), "RFieldEx(MAG) over the six scans"))
            for (int i = 0; i < 6; ++i) Check(dValues[i] == 50000.5 + i, "MAG of every scan as recorded");
        int nLines = 0;
        db.GetNumberOfLines(nLines);
        Check(nLines == 2, "two lines");
        _LineIndex line{};
        Check(db.RLineInd(8, line) && line.nStartFid == 103 && line.nEndFid == 105, "line 8 spans 103 to 105");
        // The class's own members, called by name.
        Check(pReader->CloseGDB(), "CRDF::CloseGDB");
        _OutProfileForm form{};
        Check(!pReader->SaveAsProfile(nullptr, sPath.c_str(), 0, nullptr, form), "CRDF::SaveAsProfile refuses");
    }
    delete pReader;  // the library's destructor
    std::printf("cxx host: %d checks, %d failed\n", g_nChecks, g_nFailures);
    return g_nFailures ? 1 : 0;
}
