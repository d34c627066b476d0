#include "Bridge.h"

#include <vector>
