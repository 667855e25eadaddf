set(TROV_FUZZ_TARGETS zip gz rar config have_state have_list options)
