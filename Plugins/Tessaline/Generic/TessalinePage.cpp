#include "TessalinePage.h"
