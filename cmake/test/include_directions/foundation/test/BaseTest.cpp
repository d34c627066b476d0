// Tests reach across folders; built into a library of the product, the check fails it.
#include "../../common/Common.h"
