// Tests reach across folders; the check leaves them alone.
#include "../../camera/Camera.h"
