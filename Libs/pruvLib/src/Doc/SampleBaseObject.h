#pragma once
#include "Doc/DocumentObject.h"

// Base of the sample-program documents; adds nothing to DocumentObject.
class SampleBaseObject : public DocumentObject {};
