// Record decoding (placeholder until implemented).
#include "rdf/rdf.h"

int CRDF::WScanToDataBuffer(unsigned char*, unsigned char*, int& nScanIndex) {
    nScanIndex = 0;
    return 0;
}
