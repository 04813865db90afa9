document.documentElement.setAttribute("data-c", "3");
