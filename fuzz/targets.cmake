set(TROV_FUZZ_TARGETS zip gz rar rar_unpack 7z config have_state have_list options journal dat)
