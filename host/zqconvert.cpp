// Raw value conversions of the base services (placeholder until implemented).
#include "host/zqbase.h"

#include <cmath>

void Reverse(unsigned char*, int, const char*, const char*) {}
int ToLong(const unsigned char*, int, const char*, int) { return 0; }
double ToDouble(const unsigned char*, int, const char*, int) { return NAN; }
double DMToDegree(double dValue) { return dValue; }
double HMSToHour(double dValue) { return dValue; }
