// Runs while the parser stands between the two <source> children of the "split" element.
window.splitPlay = document.getElementById('split').play();
