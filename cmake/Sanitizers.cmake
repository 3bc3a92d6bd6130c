if(CINDERHOLD_SANITIZE)
  add_compile_options(-fsanitize=${CINDERHOLD_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${CINDERHOLD_SANITIZE})
endif()
