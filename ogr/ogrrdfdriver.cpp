// Registration of the RDF vector driver, its cheap Identify and its Open.
#include <cstring>

#include "ogr/ogr_rdf.h"

#include <cpl_string.h>
#include <gdal_priv.h>

namespace ogr_rdf {

namespace {
// An RDF file begins with the four bytes "KOVA".
int Identify(GDALOpenInfo* poOpenInfo) {
    return poOpenInfo->nHeaderBytes >= 4 && std::memcmp(poOpenInfo->pabyHeader, "KOVA", 4) == 0;
}

GDALDataset* Open(GDALOpenInfo* poOpenInfo) {
    if (!Identify(poOpenInfo) || (poOpenInfo->nOpenFlags & GDAL_OF_VECTOR) == 0) return nullptr;
    if (poOpenInfo->eAccess == GA_Update) {
        CPLError(CE_Failure, CPLE_NotSupported, "RDF: %s: the RDF driver is read-only: no update access",
                 poOpenInfo->pszFilename);
        return nullptr;
    }
    // The core reads files of the operating system, not GDAL's virtual ones.
    if (STARTS_WITH(poOpenInfo->pszFilename, "/vsi")) {
        CPLError(CE_Failure, CPLE_NotSupported, "RDF: %s: only files on disk can be opened, not /vsi paths",
                 poOpenInfo->pszFilename);
        return nullptr;
    }
    OpenOptions options;
    CSLConstList papszOptions = poOpenInfo->papszOpenOptions;
    options.bExact = CPLFetchBool(papszOptions, "EXACT", false);
    const char* pszArrays = CSLFetchNameValueDef(papszOptions, "ARRAYS", "LIST");
    if (EQUAL(pszArrays, "COLUMNS")) {
        options.bArrayColumns = true;
    } else if (!EQUAL(pszArrays, "LIST")) {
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
    "  <Option name='EXACT' type='boolean' default='NO' description='Scale factors exactly as the header "
    "writes them, instead of rounded to single precision'/>"
    "  <Option name='ARRAYS' type='string-select' default='LIST' description='A field with several values "
    "a scan as one list field, or as one field per value (NAME[0], NAME[1], ...)'>"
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
    poDriver->pfnIdentify = ogr_rdf::Identify;
    poDriver->pfnOpen = ogr_rdf::Open;
    GetGDALDriverManager()->RegisterDriver(poDriver);
}

void RegisterOGRRDF() { GDALRegister_RDF(); }

void GDALRegisterMe() { GDALRegister_RDF(); }
