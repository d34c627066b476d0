#include "Spoof.h"

#include "Base.h"
#include "Recognizer.h"
#include "parts/Part.h"
