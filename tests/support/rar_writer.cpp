// Placeholder until this helper is built.
#include "rar_writer.h"
