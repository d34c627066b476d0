#include "Recognizer.h"
