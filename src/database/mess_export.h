// The known table printed as a CRC list for the MESS emulator.
#pragma once

namespace database {

void export_mess_crcs();

}  // namespace database
