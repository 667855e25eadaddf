// Placeholder until this helper is built.
#pragma once
