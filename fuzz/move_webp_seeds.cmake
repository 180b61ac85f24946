# The animation fixtures' WebPs are fuzz_webp's seeds, not fuzz_animation's: moved from FROM to TO.
file(GLOB seeds "${FROM}/*.webp")
foreach(seed IN LISTS seeds)
  get_filename_component(name "${seed}" NAME)
  file(RENAME "${seed}" "${TO}/${name}")
endforeach()
