// Placeholder until this helper is built.
#include "zip_writer.h"
