// Registration of the RDF vector driver, its cheap Identify and its Open.
#include <cstring>

#include "api/rdfext.h"
#include "ogr/ogr_rdf.h"

#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>

namespace ogr_rdf {

namespace {
// GDAL's virtual file systems (/vsimem/, /vsizip/, /vsigzip/, /vsicurl/,
// ...) as the core's file access for "/vsi" names, so that such files open
// in place. The core reads under the plugin's lock, one handle at a time.
void* VsiOpen(const char* pszName) { return VSIFOpenL(pszName, "rb"); }

int VsiRead(void* hFile, void* pBuffer, int nSize) {
    return static_cast<int>(VSIFReadL(pBuffer, 1, static_cast<size_t>(nSize), static_cast<VSILFILE*>(hFile)));
}

bool VsiSeek(void* hFile, long long nOffset, int nOrigin) {
    VSILFILE* fp = static_cast<VSILFILE*>(hFile);
    long long nBase = 0;
    if (nOrigin == 1) {
        nBase = static_cast<long long>(VSIFTellL(fp));
    } else if (nOrigin == 2) {
        if (VSIFSeekL(fp, 0, SEEK_END) != 0) return false;
        nBase = static_cast<long long>(VSIFTellL(fp));
    }
    if (nBase + nOffset < 0) return false;
    return VSIFSeekL(fp, static_cast<vsi_l_offset>(nBase + nOffset), SEEK_SET) == 0;
}

bool VsiLength(void* hFile, long long* pnLength) {
    VSILFILE* fp = static_cast<VSILFILE*>(hFile);
    const vsi_l_offset nHere = VSIFTellL(fp);
    if (VSIFSeekL(fp, 0, SEEK_END) != 0) return false;
    *pnLength = static_cast<long long>(VSIFTellL(fp));
    return VSIFSeekL(fp, nHere, SEEK_SET) == 0;
}

void VsiClose(void* hFile) { VSIFCloseL(static_cast<VSILFILE*>(hFile)); }

const ZQFileAccess kVsiAccess = {VsiOpen, VsiRead, VsiSeek, VsiLength, VsiClose};

// An RDF file begins with the reader's identification text.
int Identify(GDALOpenInfo* poOpenInfo) {
    const char* pszSignature = rdfclient::FormatSignature();
    const std::size_t nLength = std::strlen(pszSignature);
    return poOpenInfo->nHeaderBytes >= static_cast<int>(nLength) &&
           std::memcmp(poOpenInfo->pabyHeader, pszSignature, nLength) == 0;
}

GDALDataset* Open(GDALOpenInfo* poOpenInfo) {
    if (!Identify(poOpenInfo) || (poOpenInfo->nOpenFlags & GDAL_OF_VECTOR) == 0) return nullptr;
    // A read-only driver gives no dataset for an update request, without an
    // error: GDAL's programs and QGIS ask for update first and then open
    // read-only, and an error each time would be noise.
    if (poOpenInfo->eAccess == GA_Update) return nullptr;
    OpenOptions options;
    CSLConstList papszOptions = poOpenInfo->papszOpenOptions;
    // The recorded decimals unless the host application's values are asked
    // for (EXACT=NO says the same).
    options.bExact = !CPLFetchBool(papszOptions, "HOST_VALUES", false) && CPLFetchBool(papszOptions, "EXACT", true);
    const char* pszArrays = CSLFetchNameValueDef(papszOptions, "ARRAYS", "COLUMNS");
    options.bArrayColumns = !EQUAL(pszArrays, "LIST");
    if (!EQUAL(pszArrays, "COLUMNS") && !EQUAL(pszArrays, "LIST")) {
        CPLError(CE_Failure, CPLE_IllegalArg, "RDF: ARRAYS=%s: expected LIST or COLUMNS", pszArrays);
        return nullptr;
    }
    options.osLatField = CSLFetchNameValueDef(papszOptions, "LAT_FIELD", "");
    options.osLonField = CSLFetchNameValueDef(papszOptions, "LON_FIELD", "");
    options.osSRS = CSLFetchNameValueDef(papszOptions, "SRS", "EPSG:4326");

    OGRRDFDataSource* poDS = new OGRRDFDataSource();
    if (!poDS->Open(poOpenInfo->pszFilename, options)) {
        delete poDS;
        return nullptr;
    }
    return poDS;
}

const char kOpenOptions[] =
    "<OpenOptionList>"
    "  <Option name='HOST_VALUES' type='boolean' default='NO' description='The values the host application "
    "sees (scale factors rounded to single precision) instead of the recorded decimals'/>"
    "  <Option name='EXACT' type='boolean' default='YES' description='The recorded decimals (NO: as "
    "HOST_VALUES=YES)'/>"
    "  <Option name='ARRAYS' type='string-select' default='COLUMNS' description='A field with several values "
    "a scan as one field per value (NAME[0], NAME[1], ...), or as one list field'>"
    "    <Value>LIST</Value>"
    "    <Value>COLUMNS</Value>"
    "  </Option>"
    "  <Option name='LAT_FIELD' type='string' description='Field giving the y (latitude) of the points; "
    "default: the first degree-minute latitude field'/>"
    "  <Option name='LON_FIELD' type='string' description='Field giving the x (longitude) of the points; "
    "default: the first degree-minute longitude field'/>"
    "  <Option name='SRS' type='string' default='EPSG:4326' description='Spatial reference of the "
    "positions, in any form GDAL reads'/>"
    "</OpenOptionList>";
}  // namespace

}  // namespace ogr_rdf

void GDALRegister_RDF() {
    if (!GDAL_CHECK_VERSION("RDF")) return;
    if (GDALGetDriverByName("RDF") != nullptr) return;
    GDALDriver* poDriver = new GDALDriver();
    poDriver->SetDescription("RDF");
    poDriver->SetMetadataItem(GDAL_DCAP_VECTOR, "YES");
    poDriver->SetMetadataItem(GDAL_DCAP_OPEN, "YES");
    poDriver->SetMetadataItem(GDAL_DMD_LONGNAME, "Raw airborne geophysical survey recording (RDF)");
    poDriver->SetMetadataItem(GDAL_DMD_EXTENSION, "rdf");
    poDriver->SetMetadataItem(GDAL_DMD_OPENOPTIONLIST, ogr_rdf::kOpenOptions);
    poDriver->SetMetadataItem(GDAL_DMD_SUPPORTED_SQL_DIALECTS, "OGRSQL SQLITE");
    poDriver->SetMetadataItem(GDAL_DCAP_VIRTUALIO, "YES");
    ZQ_SetFileAccess("/vsi", &ogr_rdf::kVsiAccess);
    poDriver->pfnIdentify = ogr_rdf::Identify;
    poDriver->pfnOpen = ogr_rdf::Open;
    GetGDALDriverManager()->RegisterDriver(poDriver);
}

void RegisterOGRRDF() { GDALRegister_RDF(); }

void GDALRegisterMe() { GDALRegister_RDF(); }
