set(TROV_FUZZ_TARGETS zip gz rar rar_unpack config have_state have_list options journal dat)
