# Runs after test discovery: label the deep and threaded tests by name.
foreach(t ${unit_tests_TESTS} ${e2e_tests_TESTS})
  if(t MATCHES "Deep")
    set_tests_properties(${t} PROPERTIES LABELS deep)
  elseif(t MATCHES "Threaded")
    set_tests_properties(${t} PROPERTIES LABELS threads)
  endif()
endforeach()
